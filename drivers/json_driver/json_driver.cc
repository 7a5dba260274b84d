/*
 * Runs the driver runtime with the library's streamed generic JSON listing.
 */
#include "drivers/json_driver/json_driver.h"

#include "drivers/driverlib/json_tree.h"
#include "drivers/driverlib/runtime.h"

namespace json_driver {

void Run() { driverlib::Run("JSON driver", driverlib::ListGenericJSONStreamed); }

}  // namespace json_driver
