// The MPI module of the batch programs: their MPI calls, linked to the MPI
// library, loaded by a program only when a launcher started it.
#include "batch/MpiModule.h"

#include <unistd.h>

#include <algorithm>

#include <mpi.h>

namespace {

// Waiting for a message without spinning. The blocking calls of MPI libraries
// spin while they wait, and would take the processor from this process's
// workers: a wait here looks, then sleeps, from `least` microseconds growing
// to `most` between looks, and looks again.
class Patience {
public:
    explicit Patience(unsigned least = 50, unsigned most_ = 1000) : microseconds(least), most(most_)
    {
    }
    void Sleep()
    {
        usleep(microseconds);
        microseconds = std::min(2 * microseconds, most);
    }

private:
    unsigned microseconds;
    const unsigned most;
};

// A transfer under way moves on only while its two ends call MPI (a large
// message goes by rendezvous: announced, fetched, acknowledged), so its ends
// look again sooner than a wait for a message yet to come: a few looks at
// once (a message between processes of one machine is mostly copied by the
// first), then every 20 to 200 microseconds. A look costs a microsecond or
// so, so the wait still leaves the processor to the workers.
void Complete(MPI_Request& request)
{
    for (int look = 0; look < 20; ++look) {
        int done = 0;
        MPI_Test(&request, &done, MPI_STATUS_IGNORE);
        if (done)
            return;
    }
    Patience patience(20, 200);
    for (int done = 0;;) {
        MPI_Test(&request, &done, MPI_STATUS_IGNORE);
        if (done)
            return;
        patience.Sleep();
    }
}

void Start(int* argc, char*** argv)
{
    int provided;
    MPI_Init_thread(argc, argv, MPI_THREAD_FUNNELED, &provided);
}

void End() { MPI_Finalize(); }

void Abort(int status) { MPI_Abort(MPI_COMM_WORLD, status); }

int Rank()
{
    int rank = 0;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    return rank;
}

int Size()
{
    int size = 1;
    MPI_Comm_size(MPI_COMM_WORLD, &size);
    return size;
}

int Largest(int value)
{
    MPI_Allreduce(MPI_IN_PLACE, &value, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
    return value;
}

void Gather(std::uint64_t value, std::uint64_t* all)
{
    MPI_Allgather(&value, 1, MPI_UINT64_T, all, 1, MPI_UINT64_T, MPI_COMM_WORLD);
}

void BroadcastInt(int* value, int root) { MPI_Bcast(value, 1, MPI_INT, root, MPI_COMM_WORLD); }

void BroadcastChars(char* text, int length, int root)
{
    MPI_Bcast(text, length, MPI_CHAR, root, MPI_COMM_WORLD);
}

bool Receive(int source, std::vector<double>* message, bool (*stopped)())
{
    MPI_Status status;
    Patience patience;
    for (int found = 0;;) {
        MPI_Iprobe(source, 0, MPI_COMM_WORLD, &found, &status);
        if (found)
            break;
        if (stopped != nullptr && stopped())
            return false;
        patience.Sleep();
    }
    int count = 0;
    MPI_Get_count(&status, MPI_DOUBLE, &count);
    message->resize(count);
    MPI_Request request;
    MPI_Irecv(message->data(), count, MPI_DOUBLE, source, 0, MPI_COMM_WORLD, &request);
    Complete(request);
    return true;
}

void Send(const std::vector<double>& message)
{
    MPI_Request request;
    MPI_Issend(message.data(), static_cast<int>(message.size()), MPI_DOUBLE, 0, 0, MPI_COMM_WORLD,
               &request);
    Complete(request);
}

const rfim::MpiCalls calls = {
    rfim::MPI_CALLS_VERSION, Start,   End,  Abort, Rank, Size, Largest, Gather, BroadcastInt,
    BroadcastChars,          Receive, Send,
};

}  // namespace

extern "C" const rfim::MpiCalls* rfim_mpi_calls() { return &calls; }
