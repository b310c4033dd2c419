// The stand-in's own compiled Asio and Beast (it links nothing of the client).
#include <boost/asio/impl/src.hpp>
#include <boost/beast/src.hpp>
