// A tiny program the logging tests run in a child process: logging is process-wide and installs
// once, so each case needs a fresh process with its own environment.
#include <string_view>

#include "common/log.hpp"

int main(int argc, char** argv) {
    kr::common::init_logging();
    const bool twice = argc > 1 && std::string_view(argv[1]) == "twice";
    if (twice) kr::common::init_logging();
    KR_INFO("kr::app", "app info");
    KR_DEBUG("kr::app", "app debug");
    KR_INFO("kr_gpu", "gpu info");
    KR_WARN("kr_gpu", "gpu warn");
    KR_DEBUG("kr::net::server", "server debug");
    KR_DEBUG("kr::network", "network debug");
    KR_INFO("kr::net", "net info");
    kr::common::log_external("sdl", kr::common::LogLevel::Info, "sdl info");
    kr::common::log_external("sdl", kr::common::LogLevel::Error, "sdl error");
    return 0;
}
