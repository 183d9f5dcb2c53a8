// The test program's main thread is a single-threaded apartment, as the program's start-up
// makes it; tests that look at start-up itself use threads of their own.
#include "WineSupport.h"

#include <objbase.h>

#include <gmock/gmock.h>

#include <cstdio>

int main(int argc, char** argv) {
    testing::InitGoogleMock(&argc, argv);
    const std::string wine = wintest::WineVersion();
    std::printf("run time: %s, ANSI code page %u\n",
                wine.empty() ? "Windows" : ("Wine " + wine).c_str(), GetACP());
    const HRESULT com = CoInitialize(nullptr);
    if (FAILED(com)) {
        std::printf("CoInitialize failed: %08lX\n", static_cast<unsigned long>(com));
        return 2;
    }
    const int result = RUN_ALL_TESTS();
    CoUninitialize();
    return result;
}
