#include "cellard_main.h"

int main(int argc, char** argv) { return cellard_main(argc, argv); }
