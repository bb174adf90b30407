#pragma once
// The frame's phases: App::run_frame (frame.cpp) runs them in their fixed order, each phase in
// a file of its own here (input routing, the local player, firing, the combat, pickups, scene
// and overlay phases). The rules below are kept apart from the App so each can be checked alone.
//
//   app.run_frame(loop, 1.0f / 125.0f);  // what the window's redraw does after its timing
namespace kr::engine {

// The view recoil's decay over one frame: the kick by e^(-10 dt), 0 below 0.0001; the pitch and
// yaw kicks by e^(-2.8 dt) and e^(-4.6 dt) while above 0.001, 0 once below 0.01.
void decay_recoil(float& kick, float& pitch, float& yaw, float dt);

}  // namespace kr::engine
