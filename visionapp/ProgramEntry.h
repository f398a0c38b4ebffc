#pragma once

/// The program: reads the start-up settings, builds the app, initialises its
/// vision task, connects and runs the main loop. Returns the exit status.
int RunOcelix(int argc, char** argv);
