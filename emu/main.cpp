// halcyra-emu: runs a firmware image on an emulated LPC1768.
#include <iostream>
#include <variant>

#include "front/exit.h"
#include "front/options.h"
#include "front/run.h"
#include "halcyra/text.h"
#include "image/loader.h"

int main(int argc, char** argv) {
    using halcyra::emu::Exit;
    try {
        const auto parsed = halcyra::emu::front::parse(argc, argv);
        if (const int* status = std::get_if<int>(&parsed)) {
            return *status;
        }
        return halcyra::emu::front::run(std::get<halcyra::emu::front::Options>(parsed));
    } catch (const halcyra::emu::LoadError& e) {
        std::cerr << halcyra::text::message("halcyra-emu", e.what()) << "\n";
        return static_cast<int>(halcyra::emu::exit_status(e.kind()));
    } catch (const std::exception& e) {
        std::cerr << halcyra::text::message("halcyra-emu", e.what()) << "\n";
        return static_cast<int>(Exit::fault);
    } catch (...) {
        std::cerr << "halcyra-emu: unknown error\n";
        return static_cast<int>(Exit::fault);
    }
}
