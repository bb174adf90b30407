#include "common/log.hpp"

int main() {
    kr::common::init_logging();
    return 0;
}
