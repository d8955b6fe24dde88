// The desktop program: the Tk client with the data service in the same process.
#include <string>
#include <vector>

#include "client/app/startup.hpp"

int main(int argc, char** argv) {
    return vamor::client::startup::run_client(std::vector<std::string>(argv + 1, argv + argc));
}
