#pragma once

// The daemon's whole life: start-up, the command loop, shut-down. Returns the exit status.
int cellard_main(int argc, char** argv);
