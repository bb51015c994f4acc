// The end of the run's key prompt: shown only after a failure that no trap took or a break.
#pragma once

namespace korvelin::frame {

// One of the closing actions. Shown only when neither standard input nor standard output is
// redirected: a line end, the prompt, a busy pause, then a wait for one key after the type-ahead
// is emptied.
void key_prompt();

}  // namespace korvelin::frame
