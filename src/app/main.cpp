#include "app/VennorApp.h"

int main(int argc, char** argv) { return VennorMain(argc, argv); }
