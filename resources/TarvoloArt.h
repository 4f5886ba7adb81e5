#pragma once
// Where the compiled-in pictures live (library tarvolo_resources).
#include <QPoint>

class QCursor;

namespace art {

inline constexpr char kAppIcon[] = ":/icons/AAA.ico"; // the flower: window and program icon
inline constexpr char kDesignIcon[] = ":/icons/1.ico"; // person at a monitor
inline constexpr char kGlobe[] = ":/pictures/globe.png";
inline constexpr char kButterfly[] = ":/pictures/butterfly.png";
inline constexpr char kQuestion[] = ":/pictures/question.png";
inline constexpr char kHandCursor[] = ":/cursors/hand.png";
// The fingertip of the pointing hand.
inline constexpr QPoint kHandHotSpot{5, 0};

// The pointing hand as a mouse pointer (needs a QGuiApplication).
QCursor HandCursor();

} // namespace art
