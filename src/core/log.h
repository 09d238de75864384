// Every line the library prints goes through these two functions: apOut for progress (standard
// output), apErr for failures (standard error). They format like printf and, by default, write
// exactly what g_print and g_printerr would.
#pragma once

#include <glib.h>

void apOut(const char *format, ...) G_GNUC_PRINTF(1, 2);
void apErr(const char *format, ...) G_GNUC_PRINTF(1, 2);
