#pragma once

// Lets the window process its pending events, then returns.
void yieldToEvents();
