-- ["people"] = {
X = { [1e21] = true, [-0.0] = "\0651\300", [true] = nil, y = .5 }
