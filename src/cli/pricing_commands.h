// The pricing commands: `pricing` lists the catalog the system prices with (after an optional
// sync of the signed feed), `pricing:gpu` and `pricing:set` record one rate in a custom pricing
// file.
//
//   int code = run_pricing_command(std::move(args));       // 0, or 1 when the sync fails
//   int code = run_pricing_set_command(std::move(args));   // 0, or 1 when the file is not saved
//
// An existing pricing file that cannot be read is replaced by pricing:gpu and pricing:set only
// after a copy of it has been kept under a new name, "{file}.bak" or the first free one of
// "{file}.bak.1", "{file}.bak.2", ...; when no copy can be made it is left alone and the command
// fails.
#pragma once

#include "cli/cli_args.h"

namespace quarvel {

int run_pricing_command(PricingArgs args);
int run_pricing_gpu_command(PricingGpuArgs args);
int run_pricing_set_command(PricingSetArgs args);

}  // namespace quarvel
