/* korvelin's substitution as a byte table, for the peers in C: each of the twenty letters becomes
   its code page 437 look-alike, every other byte stays. */
#pragma once

static void make_letter_table(unsigned char table[256]) {
    static const char letters[] = "eECcBbLlFfJjAaSsOoYy";
    static const unsigned char replacements[] = {238, 228, 155, 155, 225, 225, 156, 156, 159, 159,
                                                 245, 245, 146, 146, 36, 36, 48, 48, 157, 157};
    for (int i = 0; i < 256; ++i) table[i] = (unsigned char)i;
    for (int i = 0; i < 20; ++i) table[(unsigned char)letters[i]] = replacements[i];
}
