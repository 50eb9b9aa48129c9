ardour {
	["type"]    = "dsp",
	name        = "Known Test Signal",
	category    = "Utility",
	license     = "MIT",
	author      = "Orvane tests",
	description = [[A 1 kHz sine at 0.25 with one sample at 0.9 at 1 s, by transport position]]
}

function dsp_ioconfig () return { { audio_in = -1, audio_out = -1 } } end

local rate = 48000
function dsp_init (r) rate = r end

function dsp_run (ins, outs, n_samples)
	local pos = Session:transport_sample ()
	local rolling = Session:transport_rolling ()
	for c = 1, #outs do
		local o = outs[c]:array ()
		for i = 1, n_samples do
			local n = pos + i - 1
			local v = 0
			if rolling then
				v = 0.25 * math.sin (2 * math.pi * 1000 * n / rate)
				if n == rate then v = 0.9 end
			end
			o[i] = v
		end
	end
end
