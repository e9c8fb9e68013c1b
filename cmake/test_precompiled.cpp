// The owner of the test programs' precompiled header (cmake/test_precompiled.h); a program
// without tests of its own.
