#pragma once

// Writes the banner and the usage text.
void PrintUsage();
