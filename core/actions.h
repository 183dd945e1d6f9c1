// What the window's items do besides the jobs: choose the install folder, start the game.
// Window thread.
#pragma once

// Shows the folder picker; a chosen folder becomes installDir (through installFolderFor),
// drops the result line and recomputes the status. Cancel or failure change nothing.
void chooseInstallFolder();

// Starts the game file in installDir with installDir as its working folder and destroys
// the window; if it cannot be started, the error line says so and the launcher stays.
// A start that first sets up what runs the game (Linux: Wine filling a new prefix) does
// that on a thread of its own while the status line says so; the frame animation then
// calls finishGameStart.
void launchGame();

// Once the set-up thread is done: starts the game as launchGame does.
void finishGameStart();
