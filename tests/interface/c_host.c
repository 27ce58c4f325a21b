/* A C host: the interface header is plain C, and the library links and answers without a
 * context. */
#include <stdio.h>
#include <string.h>

#include "korvexctcl.h"

int main(void) {
    float image[4] = {0};
    const float signals[8] = {0};
    const float sensor[2] = {0};
    if (sizeof(BPSetupParams) != 128) return 1;
    if (offsetof(ReconParams, n) != 176) return 2;
    if (DoRecon2D(image, signals, sensor, 2, 1.0f, 1.0f, 0.0f, 4, 1) != 1) return 3;
    if (strcmp(clErrorMessage(-54), "INVALID_WORK_GROUP_SIZE") != 0) return 4;
    if (FileExists(NULL)) return 5;
    printf("C host OK\n");
    return 0;
}
