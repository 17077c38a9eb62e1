/*
 * scheddemo: starts and stops the library as a scheduler's server after
 * pointing the fabric components at one named sshot, whose parameters name
 * a topology file and the scheduler pipe "./myfifo" (which pipereader
 * reads). No such component is part of this library: only an installed one
 * would write the pipe.
 *
 * Takes no arguments; every line goes to standard error. Exits with the
 * status of the finalisation (0), or of a start-up that failed.
 */
#include <stdbool.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <duva.h>

/* putenv keeps the texts themselves in the environment. */
static char pipe_setting[] = "DUVA_MCA_pnet_sshot_scheduler_pipe=./myfifo";
static char config_setting[] = "DUVA_MCA_pnet_sshot_config_file=./mytopo.json";
static char component_setting[] = "DUVA_MCA_pnet=sshot";

int main(void)
{
    duva_server_module_t ops;
    duva_info_t info;
    duva_status_t rc;

    fprintf(stderr, "PID: %lu Testing version %s\n", (unsigned long) getpid(), DUVa_Get_version());

    /* The last one restricts the fabric components to sshot. */
    putenv(pipe_setting);
    putenv(config_setting);
    putenv(component_setting);

    /* A scheduler offers none of a host's operations. */
    memset(&ops, 0, sizeof(ops));
    memset(&info, 0, sizeof(info));
    snprintf(info.key, sizeof(info.key), "%s", DUVA_SERVER_SCHEDULER);
    info.value.type = DUVA_BOOL;
    info.value.data.flag = true;
    rc = DUVa_server_init(&ops, &info, 1);
    if (DUVA_SUCCESS != rc) {
        fprintf(stderr, "Init failed with error %d\n", rc);
        return rc;
    }
    rc = DUVa_server_finalize();
    if (DUVA_SUCCESS != rc) {
        fprintf(stderr, "Finalize failed with error %d\n", rc);
    }
    return rc;
}
