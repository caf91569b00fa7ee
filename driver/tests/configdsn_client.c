/* An application that configures data sources: calls SQLConfigDataSource
   with the driver "Kestrion", the request number and the attributes given
   as arguments, and prints "ok" or "failed:" with the installer's messages.

     configdsn_client REQUEST ATTRIBUTE...      e.g. 1 DSN=x SRVR=s      */
#include <odbcinst.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: %s REQUEST ATTRIBUTE...\n", argv[0]);
        return 2;
    }
    size_t size = 1;
    for (int i = 2; i < argc; ++i)
        size += strlen(argv[i]) + 1;
    char* list = calloc(size + 1, 1);
    if (!list)
        return 2;
    char* p = list;
    for (int i = 2; i < argc; ++i) {
        size_t n = strlen(argv[i]);
        memcpy(p, argv[i], n);
        p += n + 1;
    }
    int ok = SQLConfigDataSource(NULL, (WORD)atoi(argv[1]), "Kestrion", list);
    free(list);
    if (ok) {
        printf("ok\n");
        return 0;
    }
    printf("failed:");
    for (WORD record = 1; record <= 8; ++record) {
        DWORD code = 0;
        char text[1024];
        WORD length = 0;
        if (SQLInstallerError(record, &code, text, sizeof text, &length) != SQL_SUCCESS)
            break;
        printf(" [%lu] %s", (unsigned long)code, text);
    }
    printf("\n");
    return 1;
}
