#pragma once

// On Linux Qt names a combo box by its current item, so a screen reader
// says "1920x1080" with nothing to tell what it is. Installed once, before
// the first combo box is made, this names every list-only combo box by its
// accessible name and leaves its item as its value.
void nameComboBoxesByTheirAccessibleName();
