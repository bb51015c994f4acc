// The conversion run: the converter's main sequence and its failure trap.
#pragma once

namespace korvelin::converter {

// The converter's entry, started by start-up; ends the run, never returns.
void conversion_run();

}  // namespace korvelin::converter
