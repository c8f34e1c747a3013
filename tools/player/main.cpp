/*
 * Program entry: hands the arguments to RunPlayer and returns its result.
 */
#include "tools/player/Player.h"

int main(int argc, char** argv) { return tvlplayer::RunPlayer(argc, argv); }
