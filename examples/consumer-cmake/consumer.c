/*
 * A C program built by CMake against an installed procmgmt (see
 * CMakeLists.txt): prints the texts of the status codes it is given, or of
 * the success code.
 */
#include <stdio.h>
#include <stdlib.h>

#include <duva.h>

int main(int argc, char **argv)
{
    if (argc < 2) {
        printf("status %d is %s\n", DUVA_SUCCESS, DUVa_Error_string(DUVA_SUCCESS));
        return 0;
    }
    for (int i = 1; i < argc; ++i) {
        int status = atoi(argv[i]);
        printf("status %d is %s\n", status, DUVa_Error_string(status));
    }
    return 0;
}
