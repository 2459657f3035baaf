#include "Castora/Main/Tour/TourContext.h"

// One line per screen group, in the order the tour visits them.
void tourShell(TourContext& tour);
void tourRemote(TourContext& tour);
void tourMarket(TourContext& tour);
void tourMirror(TourContext& tour);
void tourMedia(TourContext& tour);
void tourPlayers(TourContext& tour);

int runTour(TourContext& tour) {
  tourShell(tour);
  tourRemote(tour);
  tourMarket(tour);
  tourMirror(tour);
  tourMedia(tour);
  tourPlayers(tour);
  return tour.failures();
}
