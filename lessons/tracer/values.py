"""What the program's values hold, read in gdb: the closures a local leads to (kept as its own
type, in a std::function of either library, in a container or a struct), where each closure
sits, the heap blocks behind smart pointers, and what freed blocks hold now."""
import re

try:
    import gdb  # only inside gdb
except ImportError:
    gdb = None

from .names import template_args

VALUE_CHARS = 160


class Values:
    """The part of the recorder that reads values: it adds closures and blocks, and asks the
    model of places where each pointer points."""

    def follow(self, value, key, frame, local, closures, line=0):
        """Finds the closures and heap blocks a local leads to; returns the local's arrow."""
        if value is None:
            return {}
        base = value.referenced_value() if is_ref(value.type) else value
        kind = base.type.strip_typedefs()
        if is_ref(value.type) or kind.code == gdb.TYPE_CODE_PTR:
            target = self.pointer_of(value)
        else:
            target = self.smart_pointer(base)
        arrow = {"points_to": self.where_remembered(key, target, frame["id"])} if target else {}
        if target and is_ref(value.type) and arrow["points_to"].get("frame") == frame["id"]:
            # A reference into its own frame (a structured binding into the object it
            # hides) names that memory, for what points there once the frame returns.
            self.seen.setdefault(frame["id"], {})[(local["name"], hex(target))] = {
                "name": local["name"], "address": hex(target), "size": base.type.sizeof}
        if local["name"] == "this" and kind.code == gdb.TYPE_CODE_PTR:
            # The running call operator names its own class.
            own = frame["function"].rsplit("::operator()", 1)[0]
            klass = own if own in self.lambdas else self.lambda_class(kind.target())
            if klass:
                self.add_closure(closures, klass, base.dereference(), None, frame["id"],
                                 running=frame["id"])
        elif self.lambda_class(kind):     # a closure kept as its own type
            klass = self.lambda_class(kind, line)
            if line <= self.lambda_lines.get(klass, 0) <= frame["line"] <= \
                    self.lambda_ends.get(klass, 0):
                # Still on the lambda's own lines: g++ stops at its closing line
                # before the closure is made.
                local["value"] = None
            else:
                local["value"] = f"closure {klass}"
                self.add_closure(closures, klass, base, None, frame["id"])
        elif is_function(kind):
            found = self.function_target(base)
            # Its fields are the library's own; the closure is shown on its own.
            if local["value"] is not None:
                local["value"] = f"std::function holding {found[0]}" if found else "std::function"
            # Before its declaration has run, a std::function's memory holds either what an
            # earlier call left there, or the closure a callee is returning into it.
            if found and (local["value"] is not None or self.being_returned(found[0], frame)):
                self.add_closure(closures, found[0], found[1], f"{frame['id']}.{local['name']}",
                                 frame["id"])
        elif local["value"] is not None:
            for path, inner in elements(base, local["name"]):
                self.kept(inner, f"{frame['id']}.{path}", frame, closures)
        return arrow

    def kept(self, value, holder, frame, closures):
        """A closure, or a std::function's, kept inside a container or a struct."""
        kind = value.type.strip_typedefs()
        klass = self.lambda_class(kind)
        if klass:
            self.add_closure(closures, klass, value, holder, frame["id"])
        elif is_function(kind):
            found = self.function_target(value)
            if found:
                self.add_closure(closures, found[0], found[1], holder, frame["id"])

    def being_returned(self, klass, holder):
        """Whether a lambda of class klass is written in a function that holder's frame has
        called since it began, on its thread: one running now, or one that has returned
        (closureEscape()::{lambda()#1} while closureEscape, or what called it, runs)."""
        enclosing = re.split(r"(?:\([^()]*\))?(?: const)?::(?:\{lambda|\$_)", klass)[0]
        began = int(holder["id"][1:])
        called = [f for f in [*self.frames, *self.gone.values()] if f["thread"] == holder["thread"]
                  and f.get("function") == enclosing and f["id"] and int(f["id"][1:]) > began]
        return bool(called)

    def lambda_class(self, type_, line=0):
        """The class of a closure type. Twins of one shape compare equal as types, and gdb
        names them all struct {...}: of those, the one written on the line of the variable
        that keeps it, or the nearest after it, is taken."""
        type_ = type_.unqualified().strip_typedefs()
        if type_.code != gdb.TYPE_CODE_STRUCT:
            return None
        alike = [klass for klass, known in self.lambdas.items()
                 if known.strip_typedefs() == type_]
        if len(alike) > 1 and line:
            after = [k for k in alike if self.lambda_lines.get(k, 0) >= line]
            alike = sorted(after or alike, key=lambda k: abs(self.lambda_lines.get(k, 0) - line))
        return alike[0] if alike else None

    def pointer_of(self, value):
        try:
            if is_ref(value.type):
                return int(value.referenced_value().address)
            return int(value)
        except gdb.error:
            return None

    def function_target(self, function):
        """(class, closure value) of the lambda a std::function holds, for libstdc++ and libc++."""
        try:
            if has_field(function, "_M_manager"):
                name = self.symbol_at(int(function["_M_manager"]))
                if not name or "_Function_handler<" not in name:
                    return None
                klass = template_args(name[name.index("_Function_handler<"):])[1]
                type_ = self.lambdas.get(klass)
                if type_ is None:
                    return None
                storage = function["_M_functor"]
                if stored_inline(type_):
                    return klass, storage.address.cast(type_.pointer()).dereference()
                return klass, storage["_M_unused"]["_M_object"].cast(type_.pointer()).dereference()
            inner = function["__f_"]["__f_"]   # libc++: __value_func's __base pointer
            if int(inner) == 0:
                return None
            vtable = int(inner.cast(gdb.lookup_type("long").pointer()).dereference())
            name = self.symbol_at(vtable)
            if not name or "__func<" not in name:
                return None
            klass = template_args(name[name.index("__func<"):])[0]
            type_ = self.lambdas.get(klass)
            if type_ is None:
                return None
            try:
                held = find_subobject(inner.cast(inner.dynamic_type).dereference(), type_)
            except gdb.error:
                held = None
            if held is None:
                # __func is its vtable pointer, then the closure (with the allocator,
                # which is empty): the closure follows the pointer, at its alignment.
                align = max(getattr(type_, "alignof", 8), 1)
                offset = (8 + align - 1) // align * align
                held = object_at(int(inner) + offset, type_)
            return klass, held
        except (gdb.error, gdb.MemoryError, ValueError, IndexError):
            return None     # not set yet, or not a layout this knows

    def add_closure(self, closures, klass, value, held_by, found_in, running=None):
        """found_in: the frame whose local led to the closure."""
        address = int(value.address)
        key = (address, klass)
        cid = self.closure_ids.get(key) or self.closure_ids.setdefault(key, self.new_id("c"))
        entry = closures.get(cid)
        if entry is None:
            at = self.where(address, found_in)
            self.placed.setdefault(address, at)
            members = []
            for field in value.type.strip_typedefs().fields():
                if field.is_base_class or not field.name:
                    continue
                name = "this" if field.name == "__this" else re.sub(r"^__", "", field.name)
                member = value[field]
                record = {"name": name, "type": str(field.type)}
                target = self.pointer_of(member) if is_ref(field.type) or \
                    field.type.strip_typedefs().code == gdb.TYPE_CODE_PTR else self.smart_pointer(member)
                if target:
                    record.update(address=hex(target),
                                  points_to=self.where_remembered((cid, name), target,
                                                                  at.get("frame")))
                else:
                    record["value"] = text_of(member)
                members.append(record)
            entry = closures[cid] = {"id": cid, "class": klass, "address": hex(address),
                                     "size": value.type.sizeof, "held_by": held_by,
                                     "running_in": running, "at": at,
                                     "members": members}
        entry["held_by"] = entry["held_by"] or held_by
        entry["running_in"] = entry["running_in"] or running
        # A std::function that keeps its closure on the heap allocated it alone.
        if held_by and entry["at"]["where"] == "heap" and entry["at"]["block"] is None:
            self.add_block(address, value.type.sizeof, klass, None)
            entry["at"] = self.placed[address] = self.where(address)

    def smart_pointer(self, value):
        """The object a shared_ptr or unique_ptr points to, its block noted; else None."""
        name = str(value.type.unqualified().strip_typedefs())
        if not re.match(r"std::(__1::)?(shared_ptr|unique_ptr)<", name):
            return None
        pointers = list(pointer_fields(value))
        if not pointers or int(pointers[0]) == 0:
            return None
        target = int(pointers[0])
        object_type = pointers[0].type.strip_typedefs().target().unqualified().strip_typedefs()
        if "unique_ptr" in name or len(pointers) < 2 or int(pointers[1]) == 0:
            self.add_block(target, object_type.sizeof, str(object_type), (target, object_type))
            return target
        control = int(pointers[1])
        control_type = pointers[1].type.target()
        # The control block's class, as its vtable is named: make_shared puts
        # the object inside it, one allocation.
        vtable = self.symbol_at(int(object_at(control, gdb.lookup_type("long")))) or ""
        if re.search(r"inplace|emplace", vtable) and 0 < target - control < 256:
            self.add_block(control, target - control + object_type.sizeof, str(object_type),
                           (target, object_type), (control, control_type))
        else:
            self.add_block(target, object_type.sizeof, str(object_type), (target, object_type))
            self.add_block(control, control_type.sizeof, "shared_ptr control block", None,
                           (control, control_type))
        return target

    def add_block(self, address, size, holds, contents, control=None):
        block = self.blocks.get(address)
        if block is not None and block["state"] == "freed":
            # The memory was given out again; the freed block stays, for what still points to it.
            self.blocks[(address, block["id"])] = block
            block = None
        if block is None:
            block = self.blocks[address] = {"id": self.new_id("h"), "address": hex(address),
                                            "size": size, "holds": holds, "value": None,
                                            "state": "live"}
        block["_contents"], block["_control"] = contents, control

    def refresh_blocks(self):
        live = [b for b in self.blocks.values() if b["state"] == "live"]
        for block in self.blocks.values():
            if block["state"] != "live":
                # What its memory holds now, read as what it held, beside the last value
                # it had while live; and the live blocks that took its memory since.
                if block.get("_contents"):
                    block["now"] = text_of(object_at(*block["_contents"]))
                start = int(block["address"], 16)
                block["reused_by"] = [b["id"] for b in live if int(b["address"], 16) <
                                      start + block["size"] and start < int(b["address"], 16)
                                      + b["size"]]
                continue
            if block.get("_contents"):
                block["value"] = text_of(object_at(*block["_contents"]))
            if block.get("_control"):
                counts = object_at(*block["_control"])
                for field, extra in (("_M_use_count", 0), ("__shared_owners_", 1)):
                    if has_field(counts, field):
                        block["use_count"] = int(counts[field]) + extra

    def freed(self, address):
        block = self.blocks.get(address)
        if block is not None and block["state"] == "live":
            block["state"] = "freed"


ELEMENTS = 16      # of a container, looked into for closures


def elements(value, path, depth=0):
    """(path, value) of what a std::vector, std::array, std::optional, std::map or a struct of
    the program holds, each library's layout, as far as a closure might be kept: up to
    ELEMENTS of each, four levels deep."""
    if depth > 3:
        return
    type_ = value.type.strip_typedefs()
    if type_.code != gdb.TYPE_CODE_STRUCT:
        return
    name = str(type_.unqualified())
    try:
        if re.match(r"std::(__1::)?vector<", name):
            begin, end = (value["_M_impl"]["_M_start"], value["_M_impl"]["_M_finish"]) \
                if has_field(value, "_M_impl") else (value["__begin_"], value["__end_"])
            count = min(int(end - begin), ELEMENTS)
            inner = [(f"{path}[{i}]", (begin + i).dereference()) for i in range(count)]
        elif re.match(r"std::(__1::)?array<", name):
            items = value["_M_elems"] if has_field(value, "_M_elems") else value["__elems_"]
            low, high = items.type.strip_typedefs().range()
            inner = [(f"{path}[{i}]", items[i]) for i in range(low, min(high + 1, ELEMENTS))]
        elif re.match(r"std::(__1::)?optional<", name):
            if has_field(value, "_M_payload"):
                payload = value["_M_payload"]   # _Optional_payload_base: a union and a flag
                inner = [(f"{path}.value()", payload["_M_payload"]["_M_value"])] \
                    if bool(payload["_M_engaged"]) else []
            else:
                inner = [(f"{path}.value()", value["__val_"])] if bool(value["__engaged_"]) else []
        elif re.match(r"std::(__1::)?map<", name):
            inner = list(map_values(value, path))
        elif name.startswith("std::") or name.startswith("__gnu_cxx::"):
            return
        else:
            inner = [(f"{path}.{f.name}", value[f]) for f in type_.fields()
                     if hasattr(f, "bitpos") and f.name and not f.is_base_class]
    except (gdb.error, gdb.MemoryError, RuntimeError, ValueError):
        return
    for inner_path, item in inner:
        yield inner_path, item
        yield from elements(item, inner_path, depth + 1)


def map_values(value, path):
    """A std::map's values, walking its tree: libstdc++'s _Rb_tree, libc++'s __tree."""
    if has_field(value, "_M_t"):
        tree = value["_M_t"]
        node_type = gdb.lookup_type(str(tree.type.strip_typedefs()) + "::_Link_type")
        root = tree["_M_impl"]["_M_header"]["_M_parent"]

        def pair_of(node):
            full = node.cast(node_type).dereference()
            return full["_M_storage"].address.cast(
                full.type.strip_typedefs().template_argument(0).pointer()).dereference()
        left, right = "_M_left", "_M_right"
    else:
        tree = value["__tree_"]
        ends = tree["__pair1_"]
        node_type = ends.type.strip_typedefs().template_argument(1).template_argument(0).pointer()
        root = ends["__value_"]["__left_"]

        def pair_of(node):
            return node.cast(node_type).dereference()["__value_"]["__cc"]
        left, right = "__left_", "__right_"
    stack, seen = [root], 0
    while stack and seen < ELEMENTS:
        node = stack.pop()
        if int(node) == 0:
            continue
        pair = pair_of(node)
        seen += 1
        # A key gdb prints as a structure (libc++'s strings have no printer) is
        # named by its place in the tree's walk.
        key = text_of(pair["first"])
        yield f"{path}[{key if not key.startswith('{') else f'#{seen}'}]", pair["second"]
        stack += [node[right], node[left]]


def is_ref(type_):
    """A reference of either kind: T&, T&&, and g++'s structured bindings, which are T&&."""
    return type_.code in (gdb.TYPE_CODE_REF, gdb.TYPE_CODE_RVALUE_REF)


def object_at(address, type_):
    return gdb.Value(address).cast(type_.pointer()).dereference()


def is_function(type_):
    return bool(re.match(r"(const )?std::(__1::)?function<", str(type_.strip_typedefs())))


def has_field(value, name):
    try:
        value[name]
        return True
    except gdb.error:
        return False


def text_of(value):
    try:
        text = str(value)
    except (gdb.error, gdb.MemoryError, RuntimeError) as error:
        text = f"<{error}>"
    text = re.sub(r"\s+", " ", text)
    return text if len(text) <= VALUE_CHARS else text[:VALUE_CHARS] + "..."


def pointer_fields(value):
    """The data pointers inside value, depth first, bases first."""
    type_ = value.type.strip_typedefs()
    if type_.code == gdb.TYPE_CODE_PTR and type_.target().code != gdb.TYPE_CODE_FUNC:
        yield value
    elif type_.code in (gdb.TYPE_CODE_STRUCT, gdb.TYPE_CODE_UNION):
        for field in type_.fields():
            if hasattr(field, "bitpos") and (field.is_base_class or field.name):
                yield from pointer_fields(value[field])


def find_subobject(value, type_):
    if value.type.unqualified().strip_typedefs() == type_.strip_typedefs():
        return value
    if value.type.strip_typedefs().code == gdb.TYPE_CODE_STRUCT:
        for field in value.type.strip_typedefs().fields():
            if hasattr(field, "bitpos") and (field.is_base_class or field.name):
                found = find_subobject(value[field], type_)
                if found is not None:
                    return found
    return None


def stored_inline(type_):
    """libstdc++ keeps a closure inside the std::function when it is small and trivially copyable."""
    return type_.sizeof <= 16 and trivially_copyable(type_)


def trivially_copyable(type_):
    type_ = type_.strip_typedefs()
    if type_.code in (gdb.TYPE_CODE_PTR, gdb.TYPE_CODE_REF, gdb.TYPE_CODE_RVALUE_REF,
                      gdb.TYPE_CODE_INT, gdb.TYPE_CODE_FLT,
                      gdb.TYPE_CODE_ENUM, gdb.TYPE_CODE_BOOL, gdb.TYPE_CODE_CHAR):
        return True
    if type_.code == gdb.TYPE_CODE_ARRAY:
        return trivially_copyable(type_.target())
    if type_.code != gdb.TYPE_CODE_STRUCT:
        return False
    # The standard's classes that own something are not; the library gives no
    # flag for it, so a name from std counts as owning.
    if type_.name and type_.name.startswith("std::") and not re.match(
            r"std::(array|basic_string_view|span)<", type_.name):
        return False
    return all(trivially_copyable(f.type) for f in type_.fields() if hasattr(f, "bitpos"))
