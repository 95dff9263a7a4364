// Built only as the driver abstraction's link check (tests/CMakeLists.txt): a program that
// takes every unit of libcellard_dal.a with the adapter and the platform layer alone, so
// that a unit needing the daemon above fails to link.
int main() { return 0; }
