#!/usr/bin/env python3
"""Home Assistant's MQTT discovery schema for the three platforms bellscan
announces, transcribed from Home Assistant's documentation (MQTT discovery,
and the configuration variables of MQTT Binary Sensor, MQTT Event and MQTT
Sensor), for checking retained discovery messages.

Input: a file of lines "TOPIC<TAB>PAYLOAD". Prints one line per fault and
exits 1 when there is any, else prints "ok".
"""
import json
import re
import sys

STRING, INT, BOOL, LIST, MAP, TEMPLATE = "string", "integer", "boolean", "list", "map", "template"

# What every entity of these platforms takes (the documentation lists
# these for each of them).
COMMON = {
    "availability": LIST, "availability_mode": STRING, "availability_template": TEMPLATE,
    "availability_topic": STRING, "device": MAP, "enabled_by_default": BOOL,
    "encoding": STRING, "entity_category": STRING, "entity_picture": STRING, "icon": STRING,
    "json_attributes_template": TEMPLATE, "json_attributes_topic": STRING, "name": STRING,
    "object_id": STRING, "default_entity_id": STRING, "payload_available": STRING,
    "payload_not_available": STRING, "platform": STRING, "qos": INT, "unique_id": STRING,
    "value_template": TEMPLATE, "origin": MAP, "state_topic": STRING,
}

PLATFORMS = {
    "binary_sensor": {
        "keys": dict(COMMON, device_class=STRING, expire_after=INT, force_update=BOOL,
                     off_delay=INT, payload_off=STRING, payload_on=STRING),
        "required": ["state_topic"],
        "device_classes": {
            "battery", "battery_charging", "carbon_monoxide", "cold", "connectivity", "door",
            "garage_door", "gas", "heat", "light", "lock", "moisture", "motion", "moving",
            "occupancy", "opening", "plug", "power", "presence", "problem", "running", "safety",
            "smoke", "sound", "tamper", "update", "vibration", "window"},
    },
    "event": {
        "keys": dict(COMMON, device_class=STRING, event_types=LIST),
        "required": ["state_topic", "event_types"],
        "device_classes": {"button", "doorbell", "motion"},
    },
    "sensor": {
        "keys": dict(COMMON, device_class=STRING, expire_after=INT, force_update=BOOL,
                     last_reset_value_template=TEMPLATE, options=LIST,
                     suggested_display_precision=INT, state_class=STRING,
                     unit_of_measurement=STRING),
        "required": ["state_topic"],
        # Left out: a sensor of text has no device class.
        "device_classes": set(),
    },
}

DEVICE = {"configuration_url": STRING, "connections": LIST, "hw_version": STRING,
          "identifiers": LIST, "manufacturer": STRING, "model": STRING, "model_id": STRING,
          "name": STRING, "serial_number": STRING, "suggested_area": STRING,
          "sw_version": STRING, "via_device": STRING}
ORIGIN = {"name": STRING, "sw_version": STRING, "support_url": STRING}
AVAILABILITY = {"payload_available": STRING, "payload_not_available": STRING, "topic": STRING,
                "value_template": TEMPLATE}

TYPES = {STRING: str, TEMPLATE: str, INT: int, BOOL: bool, LIST: list, MAP: dict}
TOPIC = re.compile(r"^(?P<prefix>[^+#]+?)/(?P<component>[a-z_]+)/(?:(?P<node>[a-zA-Z0-9_-]+)/)?"
                   r"(?P<object>[a-zA-Z0-9_-]+)/config$")


def check_map(where, value, keys, faults, required=()):
    for key in required:
        if key not in value:
            faults.append(f"{where}: {key} is required")
    for key, item in value.items():
        if key not in keys:
            faults.append(f"{where}: {key} is no option of this schema")
            continue
        want = TYPES[keys[key]]
        if not isinstance(item, want) or (want is int and isinstance(item, bool)):
            faults.append(f"{where}: {key} is no {keys[key]}")
        if isinstance(item, str) and item != item.strip():
            faults.append(f"{where}: {key} has blanks at an end")


def check(topic, payload, faults):
    m = TOPIC.match(topic)
    if not m:
        faults.append(f"{topic}: not <discovery_prefix>/<component>/[<node_id>/]<object_id>/config")
        return
    platform = PLATFORMS.get(m["component"])
    if platform is None:
        faults.append(f"{topic}: {m['component']} is not a platform announced here")
        return
    try:
        config = json.loads(payload)
    except ValueError as e:
        faults.append(f"{topic}: not JSON ({e})")
        return
    if not isinstance(config, dict):
        faults.append(f"{topic}: not a JSON object")
        return
    check_map(topic, config, platform["keys"], faults, platform["required"])
    if config.get("qos") != 1:
        faults.append(f"{topic}: qos is not 1")
    if "availability" in config and "availability_topic" in config:
        faults.append(f"{topic}: availability and availability_topic together")
    for i, a in enumerate(config.get("availability", [])):
        if not isinstance(a, dict):
            faults.append(f"{topic}: availability[{i}] is no map")
            continue
        check_map(f"{topic}: availability[{i}]", a, AVAILABILITY, faults, ["topic"])
    if isinstance(config.get("device"), dict):
        device = config["device"]
        check_map(f"{topic}: device", device, DEVICE, faults)
        if not device.get("identifiers") and not device.get("connections"):
            faults.append(f"{topic}: device has neither identifiers nor connections")
    if isinstance(config.get("origin"), dict):
        check_map(f"{topic}: origin", config["origin"], ORIGIN, faults, ["name"])
    if "device_class" in config and config["device_class"] not in platform["device_classes"]:
        faults.append(f"{topic}: {config['device_class']} is no device class of {m['component']}")
    if "event_types" in config:
        types = config["event_types"]
        if not types or not all(isinstance(t, str) and t for t in types):
            faults.append(f"{topic}: event_types is not a list of names")
    if "device" in config and "unique_id" not in config:
        faults.append(f"{topic}: an entity of a device needs a unique_id")


def main():
    faults = []
    seen_ids = set()
    with open(sys.argv[1], encoding="utf-8") as f:
        for line in f:
            topic, _, payload = line.rstrip("\n").partition("\t")
            check(topic, payload, faults)
            try:
                uid = json.loads(payload).get("unique_id")
            except (ValueError, AttributeError):
                uid = None
            if uid in seen_ids:
                faults.append(f"{topic}: unique_id {uid} used twice")
            seen_ids.add(uid)
    for fault in faults:
        print(fault)
    if not faults:
        print("ok")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
