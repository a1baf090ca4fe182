#include "host/cli/FetchwellCli.h"

int main(int argc, char** argv) { return fwhost::RunFetchwellCli(argc, argv); }
