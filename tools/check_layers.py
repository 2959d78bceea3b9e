#!/usr/bin/env python3
"""Fails when an include in src/ goes up the layers: each folder may include its own headers,
those of the layers below it, and, among the module families, only the families listed as the
ones its types are built on. docs/architecture.md draws the same map."""
import os
import re
import sys

# Lowest first. A folder of a layer uses only folders of lower layers (and itself).
LAYERS = [
    ['platform'],
    ['platform/vst2'],
    ['dsp'],
    ['params'],
    ['modular'],
    ['<families>'],  # every modules/<family> folder but the registry, and voices
    ['modules/registry'],
    ['product_common'],
    ['product_custom'],
    ['gui'],
    ['plugin_frame'],
    ['vst2_plugin', 'vst3', 'standalone'],
    ['standalone/program'],  # the program's entry around the standalone library
]

# The only uses between families: a type of the left family built on the right family's.
FAMILY_USES = {
    'modules/mixers': {'modules/meters'},        # the mixers with a VU meter
    'modules/controls': {'modules/mixers'},      # "knob" is a panel volume
    'modules/io': {'modules/mixers'},            # host inputs and the recorder trigger are level stages
    'modules/guitar': {'modules/filters'},       # equaliser bands in the guitar sections
    'modules/instruments': {'modules/modal', 'modules/filters', 'voices'},
    'modules/midi': {'voices', 'modules/io'},   # MIDI inputs read the synth's input as keyboards do; players follow the transport
    # the hosts above the effects they host: the multi-effect's graph and the object effect's graph
    'modules/effects': {'modules/controls', 'modules/io', 'modules/distortion', 'modules/effects/delays',
                        'modules/effects/modulation', 'modules/effects/wahs_distortions',
                        'modules/effects/equalisers', 'modules/effects/reverbs', 'modules/effects/object_graph'},
    'modules/effects/dynamics': {'modules/effects/equalisers'},  # the equaliser-compressor's equaliser chain
    'modules/effects/object_graph': {'modules/modal'},        # the graph's resonator is the modal object resonator
}

# Deliverables that stand apart from the plug-in: they may include only these folders of src/.
ONLY_USES = {
    'vst3': {'platform', 'platform/vst2'},  # the VST 3 wrapper loads the VST 2 plug-in at run time
}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def layer_of(folder):
    if folder == 'voices' or (folder.startswith('modules/') and folder != 'modules/registry'):
        folder = '<families>'
    for index, names in enumerate(LAYERS):
        if folder in names:
            return index
    return None


def main(source_root):
    problems = []
    for directory, _, files in os.walk(source_root):
        for name in sorted(files):
            if not name.endswith(('.h', '.cpp')):
                continue
            path = os.path.join(directory, name)
            folder = os.path.relpath(directory, source_root)
            own = layer_of(folder)
            if own is None:
                problems.append(f'{path}: folder "{folder}" has no layer in tools/check_layers.py')
                continue
            with open(path, encoding='utf-8') as source:
                text = source.read()
            for included in INCLUDE.findall(text):
                if not os.path.exists(os.path.join(source_root, included)):
                    continue  # a header of the tests, the tools or a library
                target = os.path.dirname(included)
                if target == folder:
                    continue
                layer = layer_of(target)
                if folder in ONLY_USES and target not in ONLY_USES[folder]:
                    problems.append(f'{path}: includes "{included}", which "{folder}" may not use')
                elif layer is None:
                    problems.append(f'{path}: includes "{included}" from a folder without a layer')
                elif layer > own:
                    problems.append(f'{path}: includes "{included}" from a higher layer')
                elif layer == own and target not in FAMILY_USES.get(folder, ()):
                    problems.append(f'{path}: includes "{included}" from another family not listed as a use')
    for problem in problems:
        print(problem)
    print(f'{len(problems)} include(s) against the layers')
    return 1 if problems else 0


if __name__ == '__main__':
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'src')
    sys.exit(main(os.path.normpath(root)))
