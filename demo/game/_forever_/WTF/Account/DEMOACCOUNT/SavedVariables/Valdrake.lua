
ValdrakeDB = {
	["people"] = {
		["Bryn-Forever"] = {
			["note"] = "Steady healer, knows Molten Core",
			["rating"] = 5,
		},
		["Cael-Forever"] = {
			["note"] = "Mage, often late",
			["rating"] = 3,
		},
	},
	["sessions"] = {
		{
			["startLocal"] = 1796588107,
			["stopLocal"] = 1796588606,
			["stop"] = true,
			["code"] = "mc7k2q4d",
			["shared"] = true,
			["zones"] = {
				{
					["instanceType"] = "none",
					["instance"] = "Orgrimmar",
				}, -- [1]
				{
					["instanceType"] = "raid",
					["instance"] = "Molten Core",
				}, -- [2]
			},
			["instances"] = {
				{
					["id"] = 409,
					["enter"] = 1796588122,
					["leave"] = 1796588590,
				}, -- [1]
			},
			["encounters"] = {
				{
					["id"] = 663,
					["name"] = "Lucifron",
					["success"] = true,
				}, -- [1]
				{
					["id"] = 664,
					["name"] = "Magmadar",
					["success"] = true,
				}, -- [2]
			},
		}, -- [1]
		{
			["startLocal"] = 1796931015,
			["stopLocal"] = 1796931480,
			["stop"] = true,
			["code"] = "sc93xp8v",
			["zones"] = {
				{
					["instanceType"] = "party",
					["instance"] = "Scholomance",
				}, -- [1]
			},
			["instances"] = {
				{
					["id"] = 289,
					["enter"] = 1796931025,
					["leave"] = 1796931470,
				}, -- [1]
			},
			["encounters"] = {
				{
					["id"] = 455,
					["name"] = "Kirtonos the Herald",
					["success"] = false,
				}, -- [1]
				{
					["id"] = 455,
					["name"] = "Kirtonos the Herald",
					["success"] = true,
				}, -- [2]
			},
		}, -- [2]
		{
			["startLocal"] = 1796933280,
			["stopLocal"] = 1796933540,
			["stop"] = true,
			["code"] = "st41qz6m",
			["zones"] = {
				{
					["instanceType"] = "party",
					["instance"] = "Stratholme",
				}, -- [1]
			},
			["instances"] = {
				{
					["id"] = 329,
					["enter"] = 1796933290,
					["leave"] = 1796933400,
				}, -- [1]
				{
					["id"] = 329,
					["enter"] = 1796933420,
					["leave"] = 1796933530,
				}, -- [2]
			},
			["encounters"] = {
				{
					["id"] = 478,
					["name"] = "Baron Rivendare",
					["success"] = true,
				}, -- [1]
			},
		}, -- [3]
		{
			["startLocal"] = 1797357605,
			["stopLocal"] = 1797357870,
			["stop"] = true,
			["training"] = true,
			["skip"] = true,
			["zones"] = {
				{
					["instanceType"] = "raid",
					["instance"] = "Molten Core",
				}, -- [1]
			},
			["instances"] = {
				{
					["id"] = 409,
					["enter"] = 1797357610,
					["leave"] = 1797357860,
				}, -- [1]
			},
			["encounters"] = {
				{
					["id"] = 665,
					["name"] = "Gehennas",
					["success"] = false,
				}, -- [1]
			},
		}, -- [4]
	},
	["verify"] = {
		["code"] = "DEMO42",
		["name"] = "Aldric-Forever",
		["level"] = 60,
		["class"] = "PALADIN",
	},
	["settings"] = {
		["autoShare"] = false,
		["minimap"] = {
			["hide"] = false,
			["angle"] = 212.5,
		},
	},
}
