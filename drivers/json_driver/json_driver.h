// Opens "json" rows: one level of a JSON document per driver process.
#ifndef QUORVANE_DRIVERS_JSON_DRIVER_JSON_DRIVER_H_
#define QUORVANE_DRIVERS_JSON_DRIVER_JSON_DRIVER_H_

namespace json_driver {

void Run();

}  // namespace json_driver

#endif  // QUORVANE_DRIVERS_JSON_DRIVER_JSON_DRIVER_H_
