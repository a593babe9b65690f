--
-- PostgreSQL database dump
--

\restrict yEAeVq3q7iVfbggSTbGUZNKAU9N9WHCSCxKycealIbe9m2LNkggjfcMb9np4KKG

-- Dumped from database version 15.18 (Debian 15.18-0+deb12u1)
-- Dumped by pg_dump version 15.18 (Debian 15.18-0+deb12u1)

SET statement_timeout = 0;
SET lock_timeout = 0;
SET idle_in_transaction_session_timeout = 0;
SET client_encoding = 'UTF8';
SET standard_conforming_strings = on;
SELECT pg_catalog.set_config('search_path', '', false);
SET check_function_bodies = false;
SET xmloption = content;
SET client_min_messages = warning;
SET row_security = off;

--
-- Name: entries_kept(); Type: FUNCTION; Schema: public; Owner: -
--

CREATE FUNCTION public.entries_kept() RETURNS trigger
    LANGUAGE plpgsql
    AS $$BEGIN RAISE EXCEPTION 'register entries are never changed or deleted'; END$$;


SET default_tablespace = '';

SET default_table_access_method = heap;

--
-- Name: entries; Type: TABLE; Schema: public; Owner: -
--

CREATE TABLE public.entries (
    seq bigint NOT NULL,
    entry_id text NOT NULL,
    started_at text NOT NULL,
    duration_ms bigint NOT NULL,
    os_user text NOT NULL,
    host text NOT NULL,
    program_version text NOT NULL,
    port text NOT NULL,
    kind text NOT NULL,
    firmware text NOT NULL,
    banner text NOT NULL,
    result text NOT NULL,
    unit_id text NOT NULL,
    setup bytea,
    file text NOT NULL,
    batch text NOT NULL
);


--
-- Name: entries_seq_seq; Type: SEQUENCE; Schema: public; Owner: -
--

ALTER TABLE public.entries ALTER COLUMN seq ADD GENERATED ALWAYS AS IDENTITY (
    SEQUENCE NAME public.entries_seq_seq
    START WITH 1
    INCREMENT BY 1
    NO MINVALUE
    NO MAXVALUE
    CACHE 1
);


--
-- Name: pool_ids; Type: TABLE; Schema: public; Owner: -
--

CREATE TABLE public.pool_ids (
    batch text NOT NULL,
    "position" integer NOT NULL,
    unit_id text NOT NULL,
    state text NOT NULL,
    holder text NOT NULL,
    changed_at text NOT NULL
);


--
-- Name: schema_version; Type: TABLE; Schema: public; Owner: -
--

CREATE TABLE public.schema_version (
    version integer NOT NULL
);


--
-- Data for Name: entries; Type: TABLE DATA; Schema: public; Owner: -
--

COPY public.entries (seq, entry_id, started_at, duration_ms, os_user, host, program_version, port, kind, firmware, banner, result, unit_id, setup, file, batch) FROM stdin;
1	49f3eca9-8240-4909-969d-5990577410ad	2027-01-04T17:48:06.369Z	2038	root	vm	2.0	simulated	hf	2.1	Kestrova HF RS232 ver 2.1\\x0a	read	001	\\x10303031fe02244014ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff	/tmp/regv1/fix/unit2.eep	
2	fd35774e-695c-43ca-839b-51da3781adbf	2027-01-04T17:48:08.442Z	2038	root	vm	2.0	simulated	hf	2.1	Kestrova HF RS232 ver 2.1\\x0a	verified	001	\\x10303031fe02244014ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff	/tmp/regv1/fix/unit2.eep	
3	0c1f936c-5d99-407e-bb34-23f480b0387c	2027-01-04T17:48:10.501Z	2537	root	vm	2.0	simulated	hf	2.1	Kestrova HF RS232 ver 2.1\\x0a	programmed	001	\\x10303031fe02244014ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff	/tmp/regv1/fix/unit2.eep	
4	07cc5532-4d34-4ac9-a406-2b3d93bdd7f6	2027-01-04T17:48:13.080Z	5080	root	vm	2.0	simulated:2	hf	2.1	Kestrova HF RS232 ver 2.1	verified	002	\\x10303032fe02244014ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff	/tmp/regv1/fix/unit2.eep	north
5	8119a3ca-7e45-4af9-9750-eb116d2a1b12	2027-01-04T17:48:13.079Z	5083	root	vm	2.0	simulated:1	hf	2.1	Kestrova HF RS232 ver 2.1	verified	001	\\x10303031fe02244014ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff	/tmp/regv1/fix/unit2.eep	north
\.


--
-- Data for Name: pool_ids; Type: TABLE DATA; Schema: public; Owner: -
--

COPY public.pool_ids (batch, "position", unit_id, state, holder, changed_at) FROM stdin;
north	1	002	done	vm:edcab031c532	2027-01-04T17:48:18.161Z
north	0	001	done	vm:edcab031c532	2027-01-04T17:48:18.166Z
\.


--
-- Data for Name: schema_version; Type: TABLE DATA; Schema: public; Owner: -
--

COPY public.schema_version (version) FROM stdin;
1
\.


--
-- Name: entries_seq_seq; Type: SEQUENCE SET; Schema: public; Owner: -
--

SELECT pg_catalog.setval('public.entries_seq_seq', 5, true);


--
-- Name: entries entries_entry_id_key; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.entries
    ADD CONSTRAINT entries_entry_id_key UNIQUE (entry_id);


--
-- Name: entries entries_pkey; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.entries
    ADD CONSTRAINT entries_pkey PRIMARY KEY (seq);


--
-- Name: pool_ids pool_ids_pkey; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.pool_ids
    ADD CONSTRAINT pool_ids_pkey PRIMARY KEY (batch, unit_id);


--
-- Name: entries_by_time; Type: INDEX; Schema: public; Owner: -
--

CREATE INDEX entries_by_time ON public.entries USING btree (started_at);


--
-- Name: entries_by_unit_id; Type: INDEX; Schema: public; Owner: -
--

CREATE INDEX entries_by_unit_id ON public.entries USING btree (unit_id, started_at);


--
-- Name: pool_ids_by_state; Type: INDEX; Schema: public; Owner: -
--

CREATE INDEX pool_ids_by_state ON public.pool_ids USING btree (batch, state, "position");


--
-- Name: entries entries_kept; Type: TRIGGER; Schema: public; Owner: -
--

CREATE TRIGGER entries_kept BEFORE DELETE OR UPDATE ON public.entries FOR EACH ROW EXECUTE FUNCTION public.entries_kept();


--
-- PostgreSQL database dump complete
--

\unrestrict yEAeVq3q7iVfbggSTbGUZNKAU9N9WHCSCxKycealIbe9m2LNkggjfcMb9np4KKG

