// halcyra-emu: runs a firmware image on an emulated LPC1768.
#include <iostream>
#include <string>
#include <variant>

#include "front/exit.h"
#include "front/options.h"
#include "front/run.h"
#include "halcyra/text.h"
#include "image/loader.h"

int main(int argc, char** argv) {
    using halcyra::emu::Exit;
    std::string image;
    try {
        const auto parsed = halcyra::emu::front::parse(argc, argv);
        if (const int* status = std::get_if<int>(&parsed)) {
            return *status;
        }
        image = std::get<halcyra::emu::front::Options>(parsed).image;
        return halcyra::emu::front::run(std::get<halcyra::emu::front::Options>(parsed));
    } catch (const halcyra::emu::LoadError& e) {
        // `halcyra-emu: IMAGE: why`, the image named where the reason does not name it, so
        // that an editor's problem matcher and grep find the file.
        const std::string why = e.what();
        const bool named = why.rfind(image + ":", 0) == 0;
        std::cerr << halcyra::text::message("halcyra-emu", named ? why : image + ": " + why)
                  << "\n";
        return static_cast<int>(halcyra::emu::exit_status(e.kind()));
    } catch (const std::exception& e) {
        std::cerr << halcyra::text::message("halcyra-emu", e.what()) << "\n";
        return static_cast<int>(Exit::fault);
    } catch (...) {
        std::cerr << "halcyra-emu: unknown error\n";
        return static_cast<int>(Exit::fault);
    }
}
