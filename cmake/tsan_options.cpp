// The thread sanitizer's options of a program the tests start: reports go to files of one
// folder of the build (".<pid>" is added to the name), where the test run looks for them.
extern "C" const char* __tsan_default_options() { return "log_path=" VEXA_TSAN_LOG_PATH; }
