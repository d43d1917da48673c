// Gives the free pages of malloc's arenas back to the system once many script
// threads have ended: their records, buffers and short texts lay spread over
// the workers' arenas, which malloc trims only from their tops, so a burst of
// a thousand connections left tens of megabytes there that no one used.
#pragma once

// Counts a script thread that ended. Any thread.
void t_noteThreadEnded();
// Asks for a trim at the next idle worker, within the same once a second: a
// pool about to wait whose objects mostly died, or pages of long bytes kept
// for the next (which the trim gives back too). Any thread.
void t_wantArenaTrim();
// On a worker about to wait with nothing to run: trims the arenas when
// enough threads ended since the last trim, or a trim was asked for, and it
// was long enough ago, so
// that the cost (a walk of every arena's free chunks) falls on idle time,
// once per many threads and at most once a second.
void t_trimArenasWhenIdle();
