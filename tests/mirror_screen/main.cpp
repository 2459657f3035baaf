// The mirror screen's tests run beside the stand-in box, in a phone network namespace of their own.
#include "tests/remote_screens/link/PhoneNamespaceMain.h"

int main(int argc, char** argv) { return boxnet::runInPhoneNamespace(argc, argv, "mirror-screen"); }
