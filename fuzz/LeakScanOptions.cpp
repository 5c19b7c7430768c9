// A variant is a packed object: its data and attribute pointers sit at odd
// offsets, where the leak checker does not look for pointers unless told
// to. Without this, a block that a live variant holds (for example a tag
// type's user data, alive until the dictionary collects its type) is
// reported as leaked whenever libFuzzer checks for leaks between inputs.
extern "C" const char* __lsan_default_options() { return "use_unaligned=1"; }
