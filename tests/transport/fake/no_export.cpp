// A loadable library that lacks the transport's export.
extern "C" __attribute__((visibility("default"))) int SomethingElse() { return 1; }
