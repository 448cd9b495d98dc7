// The per-frame loop: one event, the frame's tasks, pacing, flip.
#pragma once

#include <SDL.h>
#include <SDL_framerate.h>

#include <cstdint>
#include <functional>
#include <vector>

// A drawing task: draws or plays what the scene shows in the given frame,
// with its resources bound when the list is built.
using Task = std::function<void(std::int32_t frame)>;
using TaskList = std::vector<Task>;

// The single-key modifiers that count when deciding on Alt+F4; the lock keys
// are among them, so Alt+F4 with Num Lock on is not a quit request.
constexpr Uint16 quitModifierMask = KMOD_LSHIFT | KMOD_RSHIFT | KMOD_LCTRL | KMOD_RCTRL
    | KMOD_LALT | KMOD_RALT | KMOD_LMETA | KMOD_RMETA | KMOD_NUM | KMOD_CAPS | KMOD_MODE;

// F4 pressed with exactly one Alt key and no other modifier or lock.
bool keyQuitRequest(const SDL_Event& event);

// A window close request or a keyQuitRequest.
bool isQuitRequest(const SDL_Event& event);

// Takes at most one event off SDL's queue, passing over SDL_NOEVENT records.
// False when the queue is empty.
bool takeEvent(SDL_Event& event);

// Runs every task in list order, each with the same frame number.
void runTasks(const TaskList& tasks, std::int32_t frame);

enum class PassEnd { Continue, Quit };

// One pass of the loop for `frame`: takes one event; on a quit request returns
// Quit having drawn nothing; otherwise runs the tasks, waits for the frame's
// time slot, flips the screen (a failed flip is fatal) and returns Continue.
PassEnd runPass(SDL_Surface* screen, FPSmanager* fpsManager, const TaskList& tasks,
                std::int32_t frame);

// The frame after `frame`, wrapping from the largest 32-bit value to the smallest.
std::int32_t nextFrame(std::int32_t frame);

// Runs passes from `frame` on until a quit request, which ends the process with
// status 0. Never returns.
[[noreturn]] void mainLoop(SDL_Surface* screen, FPSmanager* fpsManager, const TaskList& tasks,
                           std::int32_t frame);
