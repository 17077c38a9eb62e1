/*
 * Ties the file sensor's module to its tracker-list open and close.
 */
#include "mca/psensor/file/psensor_file.h"

DUVA_MCA_MODULE_COMPONENT(psensor, 1, file, duva_psensor_file_module, 20, duva_psensor_file_open,
                          duva_psensor_file_close, nullptr);
