// The message texts of the run, each a first letter and a rest.
#pragma once

#include <string_view>

namespace korvelin::converter {

// The two parts make one screen line: show() prints first_letter without a line end, then rest
// with one, so rest must carry on the same word.
struct TwoToneMessage {
    std::string_view first_letter;
    std::string_view rest;
};

inline constexpr TwoToneMessage banner_1{"K", "oRvElIn TeXt CoNvErTeR v1.0 - bY tHe VeSk CrEw"};
inline constexpr TwoToneMessage banner_2{"F", "rEeWaRe - No RiGhTs ReSeRvEd, CoPy It ArOuNd!"};
inline constexpr TwoToneMessage banner_3{"T", "hIs PROgRam Is PaRT of THe VeSk UtILs PaCKaGe..."};
// Shown only after both channels are open, so a failed open leads to the usage text without this
// line.
inline constexpr TwoToneMessage progress{"P", "rOcESsINg TeXt FiLE One MoMenT..."};
inline constexpr TwoToneMessage closing_1{"T", "eXt FIlE ProCeSseD, tHaNk YoU FoR UsInG THe VeSK uTIls!"};
inline constexpr TwoToneMessage closing_2{"J", "oIn THe VeSk GrOUp, sEnD e-MaiL tO vesk@example.org"};
inline constexpr TwoToneMessage closing_3{"f", "oR iNfo On tHiS kEwl NeW GrOUp..."};
// trap_code prints the three usage lines whatever failure brought it there.
inline constexpr TwoToneMessage usage_1{"H", "ErE iS ThE PrOPeR SyNTaX FoR tHIs PrOGgiE to WeRK:"};
inline constexpr TwoToneMessage usage_2{"K", "oRvElIn.ExE <textfile.ext>"};
inline constexpr TwoToneMessage usage_3{"P", "LeaZe TrY aGaIN wiTh tHe PrOpEr PaRaMEteRs."};

}  // namespace korvelin::converter
