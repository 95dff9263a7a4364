// Built only by the include-boundary tests (tests/CMakeLists.txt): a unit of a library that
// includes VEXA_PROBE_HEADER, a header of a library it does not link. The test passes when
// the compiler cannot find it.
#include VEXA_PROBE_HEADER
