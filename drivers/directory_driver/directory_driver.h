#ifndef QUORVANE_DRIVERS_DIRECTORY_DRIVER_DIRECTORY_DRIVER_H_
#define QUORVANE_DRIVERS_DIRECTORY_DRIVER_DIRECTORY_DRIVER_H_

namespace directory_driver {

// Lists the directory whose path is its document and serves the bytes of
// anything below it.
void Run();

}  // namespace directory_driver

#endif  // QUORVANE_DRIVERS_DIRECTORY_DRIVER_DIRECTORY_DRIVER_H_
