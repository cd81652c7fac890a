#pragma once

// Lets the window process its pending events, then returns.
void yieldToEvents();

// Handles the window's events for about ms milliseconds, then returns: a wait that never
// freezes the window.
void waitHandlingEvents(int ms);
