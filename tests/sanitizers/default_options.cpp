// The sanitizer options of the native suites' sanitized build, compiled into each test
// executable: they then hold for ctest's listing of the cases as well as for each case, and for
// a suite started by hand. ASAN_OPTIONS, UBSAN_OPTIONS and LSAN_OPTIONS given in the
// environment still override them.

extern "C" {

// A report ends the case that made it; leaks are reported at exit. An allocation past what the
// sanitizer can hand out answers null, as the system allocator would: the image readers reserve
// what a header claims with calloc and refuse the file when that fails.
const char* __asan_default_options() {
    return "halt_on_error=1:detect_leaks=1:abort_on_error=0:print_stacktrace=1:strict_string_checks=1:"
           "detect_stack_use_after_return=1:check_initialization_order=1:allocator_may_return_null=1";
}

const char* __ubsan_default_options() { return "halt_on_error=1:print_stacktrace=1"; }

// Leaks that belong to the system libraries the suites drive, each named with its reason in
// the file.
const char* __lsan_default_options() { return "suppressions=" KORVANE_LEAK_SUPPRESSIONS; }

}  // extern "C"
