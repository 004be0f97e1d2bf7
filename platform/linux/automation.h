#pragma once
// Whether a WebDriver may take over the window's web view. The program never
// allows it; automation.cpp sits in a library of its own so that a test build
// can link an object file that answers true in its place (tests/ui).
namespace vd {

bool webAutomationAllowed();

}  // namespace vd
