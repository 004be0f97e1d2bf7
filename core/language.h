#pragma once
// The interface language of the process, the one flag for it: set once at
// start, before any other thread exists; read by the server client (its
// language cookie) and by every text the native side shows.
namespace vd {

void setInterfaceHungarian(bool hu);
bool interfaceHungarian();

}  // namespace vd
