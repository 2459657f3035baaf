#!/usr/bin/python3
"""A renderer (GUPnP through python3-gi) for the player windows' push tests.

MediaRenderer:1 named NAME (argument 1) with AVTransport, RenderingControl and
ConnectionManager on lo, for TIMEOUT seconds (argument 2). SetAVTransportURI
keeps the URI, reads the protocolInfo of its DIDL-Lite and stops what played.
Play of a URI that ends with one of the REFUSED suffixes (arguments 3 on, in
any case) answers 701 and the renderer stays STOPPED, as a television that
cannot play the item; any other URI is fetched over HTTP, every byte hashed, and only then
reported PLAYING. One JSON line per event on standard output.
"""
import os
import sys
import threading
import xml.etree.ElementTree as ET

# The services, their descriptions and the idle answers are the push tests' renderer's.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "dlna_push", "peers"))
from gupnp_renderer import DIDL, answer, description, emit, fetch_for_play, new_root, serve, strings  # noqa: E402


def main():
    name = sys.argv[1] if len(sys.argv) > 1 else "Tip Test Renderer"
    timeout = int(sys.argv[2]) if len(sys.argv) > 2 else 300
    refused = tuple(a.lower() for a in sys.argv[3:])
    folder, _ctx, root = new_root(description(name, "uuid:7e57c0de-0000-4000-8000-0000000071b5"),
                                  "castora_tip_renderer_")
    state = {"uri": "", "meta": "", "state": "NO_MEDIA_PRESENT", "fetch": 0}
    lock = threading.Lock()

    def set_uri(_s, action):
        _, uri, meta = strings(action, ["InstanceID", "CurrentURI", "CurrentURIMetaData"])
        protocol = ""
        try:
            res = ET.fromstring(meta).find(DIDL + "item/" + DIDL + "res")
            protocol = res.get("protocolInfo", "") if res is not None else ""
        except ET.ParseError:
            pass
        emit(event="set_uri", uri=uri, protocolInfo=protocol)
        with lock:
            state["fetch"] += 1
            state.update(uri=uri, meta=meta, state="STOPPED")
        answer(action, [])

    def play(_s, action):
        with lock:
            uri = state["uri"]
            if uri.lower().endswith(refused):
                emit(event="play_refused", uri=uri)
                action.return_error(701, "Transition not available")
                return
            state["fetch"] += 1
            generation = state["fetch"]
            state["state"] = "TRANSITIONING"
        emit(event="play", uri=uri)
        threading.Thread(target=fetch_for_play, args=(uri, generation, state, lock, 60,
                                                      {"content_type": "Content-Type"}),
                         daemon=True).start()
        answer(action, [])

    def stop(_s, action):
        with lock:
            state["fetch"] += 1
            state["state"] = "STOPPED"
        emit(event="stop")
        answer(action, [])

    serve(root, folder, timeout, state, lock,
          {"SetAVTransportURI": set_uri, "Play": play, "Stop": stop})


if __name__ == "__main__":
    main()
