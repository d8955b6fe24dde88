// The desktop program: the Tk client with the data service in the same process.
#include <string>
#include <vector>

#include "client/app/startup.hpp"
#include "platform/heap.hpp"

int main(int argc, char** argv) {
    vamor::platform::tune_heap_for_long_run();
    return vamor::client::startup::run_client(std::vector<std::string>(argv + 1, argv + argc));
}
