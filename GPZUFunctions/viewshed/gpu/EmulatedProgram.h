#pragma once
// The viewshed's device program for the GPU platform's emulator: the same
// kernel bodies as the device program, under the same names and
// parameter lists, registered for the program resources (412: 3476 and
// 3478), and the module's worker pool as the emulator's executor.
namespace ZuGP {

// Idempotent; call before any GPU context is asked for a program.
void RegisterViewshedEmulator();

}  // namespace ZuGP
