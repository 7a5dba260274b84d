#include "host/entry.h"

int main(int argc, char** argv) { return host::entry(argc, argv); }
