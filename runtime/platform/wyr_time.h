// Clocks of the engine.
//
// Two clocks with two jobs: the wall clock (wyr_time_ms, wyr_current_time_ms,
// wyr_time) gives time stamps that are stored or shown; the monotonic clock
// (wyr_monotonic_ms) measures intervals: timers, speeds, ages and time-outs. A wall
// clock step (NTP, the user) must never fire or stall a timer, so nothing that
// measures an interval reads the wall clock.
#pragma once

#include <cstdint>

// Milliseconds since the epoch (seconds * 1000 + microseconds / 1000). Returns 0.
int wyr_time_ms(uint64_t* out_ms);
// The same value as a result.
uint64_t wyr_current_time_ms();
// Seconds since the epoch; returns 0, or the error number when the clock cannot be read.
int wyr_time(uint32_t* out_seconds);

// Milliseconds of the monotonic clock, from an arbitrary start; never goes back.
uint64_t wyr_monotonic_ms();
// Microseconds of the monotonic clock, for finer measurements.
uint64_t wyr_monotonic_us();

// Sleeps that many milliseconds (restarted when a signal interrupts it). Returns 0.
int wyr_sleep(uint32_t ms);
