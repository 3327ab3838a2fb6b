// The test program trusts the tests' own release key beside the maker's, so
// that the stand-in service can serve signed updates.
#include "update_signature.h"

namespace suite::release {

const char* TestUpdateKeyHex() { return TENDARO_TEST_UPDATE_KEY; }

}  // namespace suite::release
