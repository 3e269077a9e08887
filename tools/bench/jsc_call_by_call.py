#!/usr/bin/python3
"""Times page functions call by call in JavaScriptCore, the engine of the
desktop host's web view, run in this process through its GLib binding.

Usage: jsc_call_by_call.py SCRIPT SETS VARIANTS CALLS
SCRIPT (a file) defines setUp(set), prepare() and V, an object of
functions; each V[variant]() sets the global `done` to how many pictures it
wrote. For each set: setUp, then CALLS rounds (and 20 warm-up rounds first)
in which every variant runs once, the order turned and reversed round by
round, prepare() untimed before each call. Each call is timed alone, by the
wall clock and by this thread's CPU time: the page's own clock reads whole
ms, which a call of 0.3 ms cannot be read on.
Prints one JSON line per set: {set, variant: {wall: [us], cpu: [us]}}.
The engine's collector is set to stop the world (JSC_useConcurrentGC=false
unless given): a concurrent cycle slowed every call in its span, both
sides by as much, and so hid what is in the calls themselves.
"""
import json
import os
import sys
import time

os.environ.setdefault('JSC_useConcurrentGC', 'false')

import gi  # noqa: E402

gi.require_version('JavaScriptCore', '4.1')
from gi.repository import JavaScriptCore  # noqa: E402

WARM_UP = 20


def main():
    script, sets, variants, calls = sys.argv[1], sys.argv[2].split(','), sys.argv[3].split(','), int(sys.argv[4])
    context = JavaScriptCore.Context()

    def run(source):
        value = context.evaluate(source, -1)
        error = context.get_exception()
        if error:
            raise RuntimeError(error.to_string())
        return value

    with open(script) as f:
        run(f.read())
    for name in sets:
        copies = run(f'setUp({json.dumps(name)})').to_int32()
        times = {v: {'wall': [], 'cpu': []} for v in variants}
        for call in range(WARM_UP + calls):
            turn = call % len(variants)
            order = variants[turn:] + variants[:turn]
            for variant in order if call % 2 == 0 else order[::-1]:
                run('prepare(); done = 0')
                wall0, cpu0 = time.perf_counter_ns(), time.thread_time_ns()
                run(f'V[{json.dumps(variant)}]()')
                cpu1, wall1 = time.thread_time_ns(), time.perf_counter_ns()
                if run('done').to_int32() != copies:
                    raise RuntimeError(f'{variant} wrote {run("done").to_int32()} of {copies}')
                if call >= WARM_UP:
                    times[variant]['wall'].append((wall1 - wall0) / 1000)
                    times[variant]['cpu'].append((cpu1 - cpu0) / 1000)
        print(json.dumps({'set': name, 'times': times}), flush=True)


if __name__ == '__main__':
    main()
