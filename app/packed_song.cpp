/*
 * Reads the program's own file, then the payload inside it.
 */
#include "app/packed_song.h"

namespace playtune {

bool loadPackedSong(PackedSong& song, std::string& error) {
    if (!readOwnProgramFile(song.file, error)) return false;
    if (readPayload(song.file.data(), song.file.size(), song.view, error)) return true;
    // Only payload failures get this prefix; file read errors keep their own.
    error = "the song inside this program is damaged: " + error;
    return false;
}

}  // namespace playtune
